#include "core/entry.h"
#include "platform/memory.h"

int main(int, char**) {
    platform_share_one_heap();
    return vxg_server(0);
}
