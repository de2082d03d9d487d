#include "stream-server/stream_server.h"

int main(int argc, char** argv) {
    return brindle::brindleMain(argc, argv);
}
