// Listing a folder of the machine the library runs on, as the same file entries as remote ones.
#pragma once

namespace tarnwick {

const char* local_list(const char* path) noexcept;

}  // namespace tarnwick
