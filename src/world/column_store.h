#pragma once

#include <cstdint>

// The column table, word buffer, free-space bitmap and allocation cursor.
// (Filled in by the column store.)
struct ColumnStore {};
