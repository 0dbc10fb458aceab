#include "core/entry.h"

int main(int, char**) { return vxg_server(0); }
