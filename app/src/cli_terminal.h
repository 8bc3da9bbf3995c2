// Whether standard error is an interactive terminal (for the live progress line).
#pragma once

namespace brimvale {

bool stderr_is_terminal();

}  // namespace brimvale
