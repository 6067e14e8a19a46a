// Embedded resources: named data compiled into a program or library (form
// files, bitmaps, text), found by name at run time.
//
// A target embeds files with the CMake function of cmake/VozezResources.cmake:
//
//   vozez_add_resources(mytarget NAME forms FILES ErrorDialog.txt QZL_FAILED=failed.bmp)
//
// Each file becomes one resource named after the file without directory and
// extension ("ErrorDialog"), or by the name given before '=' ("QZL_FAILED").
// The generated source registers its resources while the program starts, so
// they can be found from main() on; registration before that (from another
// static initialiser) is not ordered. Look-ups are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/System.h"

namespace vozez {

/// The bytes of the resource `name` (ASCII letter case ignored). The data
/// lives as long as the program. Raises EResNotFound
/// ("Resource X not found") when no such resource is embedded.
std::span<const std::uint8_t> FindResource(std::string_view name);
/// The same bytes seen as text.
std::string_view FindResourceText(std::string_view name);
/// True when a resource of that name is embedded.
bool ResourceExists(std::string_view name);
/// The names of every embedded resource, in registration order.
std::vector<String> ResourceNames();

/// Registers `size` bytes at `data` (static storage) under `name`. Called by
/// the generated sources; a second resource of the same name is ignored (the
/// first one registered is found). Returns true so that it can initialise a
/// static.
bool RegisterResource(const char* name, const std::uint8_t* data, std::size_t size);

}  // namespace vozez
