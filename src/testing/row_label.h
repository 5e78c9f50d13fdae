#pragma once

#include <gtest/gtest.h>

#include <string>

// Names each row of a table test after its label, so that a failure names
// the row.
struct RowLabel {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return info.param.label;
  }
};
