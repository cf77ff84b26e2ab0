#pragma once

namespace sv {

// Key of the program's settings in the settings store.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Pellmoor\\Sonovault";

} // namespace sv
