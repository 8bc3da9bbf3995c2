#include "process_text.h"

namespace brimvale {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }

void prepare_standard_streams() {}

}  // namespace brimvale
