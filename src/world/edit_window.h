#pragma once

// Storage and state of block edits. (Filled in by the block edits.)
struct EditWindow {};
