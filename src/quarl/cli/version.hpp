// The version text printed by --version.
#pragma once

#include <string_view>

namespace quarl {

#ifdef QUARL_VERSION
inline constexpr std::string_view kVersion = QUARL_VERSION;
#else
inline constexpr std::string_view kVersion = "UNKNOWN";
#endif

}  // namespace quarl
