#pragma once

#include <string>

#include "client/document_body.h"

// A document transform: changes the body in place and returns it.
using DocumentTransform = DocumentBody& (*)(DocumentBody&);

// Tag and annotation documents pass unchanged; so do index names.
DocumentBody& no_transform(DocumentBody& body);
const std::string& no_transform(const std::string& index_name);

// Turns a version 2 data sample into its version 3 form: a "numValue" that is
// null, a string, an array, an object or NaN is removed; numbers (infinities
// included) and booleans stay as written. Of a "numValue" written more than
// once only the last counts; the others are removed. A sample without
// "numValue" is a RunFailure.
DocumentBody& transform_2_to_3(DocumentBody& data_sample);
