#pragma once

// The program's name and version as the user reads them ("MV KalVo 1.1"); the version is
// project(VERSION) of the top CMakeLists.txt, handed in by the build.
namespace base {

inline constexpr const char *kProgramVersion = "MV KalVo " KALVO_VERSION;

} // namespace base
