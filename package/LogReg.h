// Registration of the suite's components on the design palette, and the
// package's resources (palette bitmaps, the failure mark, the package
// description).
//
// Applications never call Register: each unit registers its own classes for
// form files at start-up. Register is for design tools (vozez-inspect) and
// puts the components on the palette page "ZIVararu".
#pragma once

#include <vector>

#include "host/System.h"

namespace vozez {

/// The palette page of the suite's components.
inline constexpr const char* kPalettePage = "ZIVararu";

/// Puts the suite's component classes on the palette page "ZIVararu", in
/// the package's order. Calling it again changes nothing. Main thread only.
void Register();

/// The suite's component classes in palette order.
std::vector<TClass> PackageComponentClasses();

/// The resource names of the palette bitmaps: the classes' names in capital
/// letters, plus the extra "TQZSHELLLOG" image.
std::vector<String> PaletteBitmapNames();

/// The package description: the "DESCRIPTION" resource (UTF-16 text)
/// converted to UTF-8.
String PackageDescription();

}  // namespace vozez
