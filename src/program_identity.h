#pragma once

// The tool's name, version and texts about it, for its help, its generated
// pages and the reports it writes. Defined with the command table.
extern const char* const k_program_name;
extern const char* const k_program_version;  // the project's version, from the build
extern const char* const k_program_description;
extern const char* const k_program_footer;
