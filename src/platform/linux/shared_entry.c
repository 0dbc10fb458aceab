/* The shared library's code is the whole server library; this unit only
   gives the linker something to build it from. */
typedef int vxg_shared_library_unit;
