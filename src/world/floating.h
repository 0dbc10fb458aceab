#pragma once

// Candidate queue, span set, structure list and edit box of the
// floating-structure removal. (Filled in by the removal.)
struct FloatingState {};
