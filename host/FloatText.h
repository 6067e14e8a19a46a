// Decimal text of floating-point values, shared by Format, FloatToStr and
// the conversions. Independent of the C library's locale: the separators
// come from the caller.
#pragma once

#include "host/SysUtils.h"

namespace vozez::floattext {

/// General form with `precision` significant digits (1..18): fixed notation
/// when the decimal point falls within the digits (and the value is not below
/// 1E-4), else "d.dddE[-]x"; trailing zeros dropped; "NAN", "INF", "-INF".
String General(double v, int precision, char decimalSep);

/// "d.ddddE+ddd": `precision` significant digits (1..18), an exponent of at
/// least three digits with its sign.
String Exponent(double v, int precision, char decimalSep);

/// Fixed notation with `decimals` digits after the separator (0..18); with a
/// non-zero `thousandSep` the integer part is grouped by threes. A value that
/// rounds to zero carries no minus sign.
String Fixed(double v, int decimals, char decimalSep, char thousandSep);

}  // namespace vozez::floattext
