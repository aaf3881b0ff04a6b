#pragma once

#include <span>
#include <string_view>

namespace tavrin::backend {

using Arguments = std::span<const std::string_view>;

// Each command prints its results on standard output and returns the exit status, or throws
// Failure (Options.h) or StorageError.
int serveCommand(Arguments arguments);
int appCommand(Arguments arguments);
int devicesCommand(Arguments arguments);
int pushCommand(Arguments arguments);

}  // namespace tavrin::backend
