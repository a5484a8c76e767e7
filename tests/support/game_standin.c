/* A game as the tests meet it: it opens its save once and keeps the handle
 * for the whole session, saving numbered versions through it.
 *
 *   game_standin [options] write SAVE OFFSET   pwrite + fsync of version 1, 2, ...
 *                                              (8 bytes, little-endian) at OFFSET
 *                                              every few milliseconds
 *   game_standin [options] read SAVE           holds SAVE open read-only, reading it
 *   game_standin [options] wine MODE ARGS...   the same MODE run again with argv[0]
 *                                              C:\Games\Velcaro\VELCARO.EXE, as Wine
 *                                              shows a Windows program
 * Options: --comm NAME sets the command name; --exe NAME is the argv[0] of
 * wine; --every MS is the pause between saves (2 unless given); --idle holds
 * SAVE open for writing without saving; --drop gives up root for user and
 * group 65534 once SAVE is open.
 *
 * Prints "ready" once SAVE is open (and, saving, version 1 written); SIGUSR1 closes
 * the handle and prints "closed N"; SIGTERM ends the session after the write
 * under way and prints "last N", N being the last version written (0: none).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;
static volatile sig_atomic_t closing = 0;

static void OnTerm(int signal) {
    (void)signal;
    stopping = 1;
}

static void OnUsr1(int signal) {
    (void)signal;
    closing = 1;
}

static int Usage(void) {
    fprintf(stderr, "usage: game_standin [--comm NAME] [--exe NAME] [--every MS] [--idle] [--drop]"
                    " write SAVE OFFSET | read SAVE | wine MODE ARGS...\n");
    return 2;
}

static long pauseMs = 2;

static void Pause(void) {
    const struct timespec step = {pauseMs / 1000, (pauseMs % 1000) * 1000 * 1000};
    nanosleep(&step, NULL);
}

int main(int argc, char** argv) {
    int at = 1;
    int drop = 0;
    int idle = 0;
    const char* exe = "C:\\Games\\Velcaro\\VELCARO.EXE";
    while (at < argc && strncmp(argv[at], "--", 2) == 0) {
        if (strcmp(argv[at], "--comm") == 0 && at + 1 < argc) {
            prctl(PR_SET_NAME, argv[at + 1], 0, 0, 0);
            at += 2;
        } else if (strcmp(argv[at], "--exe") == 0 && at + 1 < argc) {
            exe = argv[at + 1];
            at += 2;
        } else if (strcmp(argv[at], "--every") == 0 && at + 1 < argc) {
            pauseMs = strtol(argv[at + 1], NULL, 10);
            at += 2;
        } else if (strcmp(argv[at], "--idle") == 0) {
            idle = 1;
            at += 1;
        } else if (strcmp(argv[at], "--drop") == 0) {
            drop = 1;
            at += 1;
        } else {
            return Usage();
        }
    }
    if (at >= argc) {
        return Usage();
    }
    const char* mode = argv[at];
    if (strcmp(mode, "wine") == 0) {
        /* The same program again, under the name Wine gives a Windows one. */
        char** again = calloc((size_t)argc + 1, sizeof *again);
        if (again == NULL) {
            return 1;
        }
        again[0] = (char*)exe;
        int n = 1;
        for (int i = 1; i < argc; ++i) {
            if (i != at) {
                again[n++] = argv[i];
            }
        }
        /* By its own path: an exec of /proc/self/exe would be named "exe". */
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            perror("readlink");
            return 1;
        }
        self[length] = '\0';
        execv(self, again);
        perror("execv");
        return 1;
    }
    const int writing = strcmp(mode, "write") == 0;
    if (!writing && strcmp(mode, "read") != 0) {
        return Usage();
    }
    if (at + 1 >= argc || (writing && at + 2 >= argc)) {
        return Usage();
    }
    const char* save = argv[at + 1];
    const off_t offset = writing ? (off_t)strtoll(argv[at + 2], NULL, 10) : 0;

    struct sigaction term;
    memset(&term, 0, sizeof term);
    term.sa_handler = OnTerm;
    term.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &term, NULL);
    struct sigaction usr1 = term;
    usr1.sa_handler = OnUsr1;
    sigaction(SIGUSR1, &usr1, NULL);

    int fd = open(save, (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        perror(save);
        return 1;
    }
    if (drop && (setgid(65534) != 0 || setuid(65534) != 0)) {
        perror("setuid");
        return 1;
    }
    uint64_t version = 0;
    for (int first = 1; !stopping; first = 0) {
        if (closing && fd >= 0) {
            close(fd);
            fd = -1;
            printf("closed %llu\n", (unsigned long long)version);
            fflush(stdout);
        }
        if (fd >= 0 && writing && !idle) {
            const uint64_t next = version + 1;
            unsigned char bytes[8];
            for (int i = 0; i < 8; ++i) {
                bytes[i] = (unsigned char)(next >> (8 * i));
            }
            if (pwrite(fd, bytes, sizeof bytes, offset) != (ssize_t)sizeof bytes ||
                fsync(fd) != 0) {
                perror("save");
                return 1;
            }
            version = next;
        } else if (fd >= 0 && !writing) {
            unsigned char byte;
            if (pread(fd, &byte, 1, 0) < 0) {
                perror("read");
                return 1;
            }
        }
        if (first) {
            printf("ready\n");
            fflush(stdout);
        }
        Pause();
    }
    printf("last %llu\n", (unsigned long long)version);
    fflush(stdout);
    return 0;
}
