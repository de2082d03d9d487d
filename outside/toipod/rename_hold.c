/* For tests only, loaded into the writer tool with LD_PRELOAD: the first rename that takes or
   gives the name iTunesDB (or the name MLW_HOLD_NAME gives) waits before it is made, so that
   the test can put another program's database there at that very moment. MLW_HOLD_UNDER,
   when set, holds only a rename of a path that begins with it (the iPod's folder, not a
   private one). MLW_HOLD_REACHED names a FIFO the hold writes a byte to once it is reached;
   MLW_HOLD_GO a FIFO it then reads until the test closes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int held;

static int namesTheDatabase(const char* path) {
    const char* name = getenv("MLW_HOLD_NAME");
    const char* under = getenv("MLW_HOLD_UNDER");
    const char* slash = strrchr(path, '/');
    if (under && strncmp(path, under, strlen(under)) != 0) return 0;
    return strcmp(slash ? slash + 1 : path, name ? name : "iTunesDB") == 0;
}

static void holdFor(const char* from, const char* to) {
    const char* reached = getenv("MLW_HOLD_REACHED");
    const char* go = getenv("MLW_HOLD_GO");
    if (held || !reached || !go || (!namesTheDatabase(from) && !namesTheDatabase(to))) return;
    held = 1;
    int fd = open(reached, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (write(fd, "1", 1) != 1) {
        }
        close(fd);
    }
    fd = open(go, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char c;
        while (read(fd, &c, 1) > 0) {
        }
        close(fd);
    }
}

int rename(const char* from, const char* to) {
    static int (*next)(const char*, const char*);
    if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    holdFor(from, to);
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static int (*next)(int, const char*, int, const char*);
    if (!next) next = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    holdFor(from, to);
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static int (*next)(int, const char*, int, const char*, unsigned);
    if (!next)
        next = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    holdFor(from, to);
    return next(fromDir, from, toDir, to, flags);
}
