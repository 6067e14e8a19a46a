// Window messages: the records that the application's message loop carries,
// the message numbers it knows, and the virtual-key codes of the keys that
// forms act on.
#pragma once

#include <cstdint>

namespace vozez {

/// A point in pixels.
struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

/// A rectangle in pixels; Right and Bottom are exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

/// A message as a window procedure (and a window hook) sees it. `Result` is
/// what SendMessage returns.
struct TMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};

/// A message as the queue holds it: target window, message, parameters, the
/// time it was posted (milliseconds of a monotonic clock) and the cursor
/// position at that time.
struct TMsg {
  std::uintptr_t hwnd = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::uint32_t time = 0;
  TPoint pt;
};

constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_ACTIVATE = 0x0006;
constexpr std::uint32_t WM_SETFOCUS = 0x0007;
constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
constexpr std::uint32_t WM_CLOSE = 0x0010;
/// Asks whether the session may end; a window procedure answers with Result.
constexpr std::uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr std::uint32_t WM_QUIT = 0x0012;
/// The session is ending when WParam is not zero.
constexpr std::uint32_t WM_ENDSESSION = 0x0016;
/// System settings changed (time zone, locale, desktop settings).
constexpr std::uint32_t WM_SETTINGCHANGE = 0x001A;
constexpr std::uint32_t WM_WININICHANGE = WM_SETTINGCHANGE;
/// The application gained (WParam 1) or lost (WParam 0) activation.
constexpr std::uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_CHAR = 0x0102;
constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
constexpr std::uint32_t WM_USER = 0x0400;
constexpr std::uint32_t WM_APP = 0x8000;

// WM_SYSCOMMAND parameters.
constexpr std::uintptr_t SC_MINIMIZE = 0xF020;
constexpr std::uintptr_t SC_RESTORE = 0xF120;

// Virtual-key codes.
constexpr std::uint16_t VK_TAB = 0x09;
constexpr std::uint16_t VK_RETURN = 0x0D;
constexpr std::uint16_t VK_ESCAPE = 0x1B;
constexpr std::uint16_t VK_SPACE = 0x20;

}  // namespace vozez
