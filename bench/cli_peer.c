/* The plain C peer of vcaredit-cli in its benchmark: the least a program can
 * do for the same result.
 *
 *   cli_peer show SLOTS SAVE...
 *       for each file, checks its size and reads the four amounts with a
 *       pread each, and prints them
 *   cli_peer set SLOTS SAVE BAK HISTORY_FOLDER AMOUNT
 *       reads the whole file, copies it durably to BAK and into the history
 *       folder (keeping the newest 21 copies there, as the history keeps the
 *       first and the newest 20), sets the player's amount and replaces SAVE
 *       durably; each
 *       replacement is a new file beside the target, synced, renamed over
 *       it, and the folder synced. The whole of it holds an exclusive lock
 *       on a lock file beside the history folder, as one writer per save.
 *
 * SLOTS is the four slot positions, comma-separated, from the company table
 * that the benchmark reads.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long kSlots[4];

static int parse_slots(const char* text) {
    char* end = NULL;
    for (int i = 0; i < 4; ++i) {
        kSlots[i] = strtol(text, &end, 10);
        if (end == text || (i < 3 && *end != ',') || (i == 3 && *end != '\0')) {
            return 0;
        }
        text = end + 1;
    }
    return 1;
}

static int32_t field(const unsigned char* p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

/* The four amounts of a save: its size checked, then a pread per field. */
static int show(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0) {
        return 0;
    }
    if (fstat(fd, &info) != 0 || info.st_size < kSlots[3] + 4) {
        close(fd);
        return 0;
    }
    int32_t amounts[4];
    for (int i = 0; i < 4; ++i) {
        unsigned char bytes[4];
        if (pread(fd, bytes, 4, kSlots[i]) != 4) {
            close(fd);
            return 0;
        }
        amounts[i] = field(bytes);
    }
    close(fd);
    printf("%s\n", path);
    for (int i = 0; i < 4; ++i) {
        printf("%d\t%ld\n", i, (long)amounts[i]);
    }
    return 1;
}

static unsigned char* read_all(const char* path, size_t* size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        return NULL;
    }
    *size = (size_t)info.st_size;
    unsigned char* data = malloc(*size);
    size_t done = 0;
    while (data != NULL && done < *size) {
        ssize_t got = read(fd, data + done, *size - done);
        if (got <= 0) {
            free(data);
            data = NULL;
            break;
        }
        done += (size_t)got;
    }
    close(fd);
    return data;
}

static int32_t slot(const unsigned char* data, int index) {
    return field(data + kSlots[index]);
}

static int sync_folder(const char* folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

static int replace(const char* target, const char* folder, const unsigned char* data, size_t size) {
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.tmp", target);
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    size_t done = 0;
    while (fd >= 0 && done < size) {
        ssize_t put = write(fd, data + done, size - done);
        if (put <= 0) {
            break;
        }
        done += (size_t)put;
    }
    int ok = fd >= 0 && done == size && fsync(fd) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok && rename(temp, target) == 0 && sync_folder(folder);
}

/* Keeps the newest copies in folder, as the history keeps the first and the
 * newest 20: names are times, so the oldest sort first. */
static int keep_newest(const char* folder, int kept) {
    struct dirent** names = NULL;
    int count = scandir(folder, &names, NULL, alphasort);
    if (count < 0) {
        return 0;
    }
    int copies = 0;
    for (int i = 0; i < count; ++i) {
        copies += names[i]->d_name[0] != '.';
    }
    for (int i = 0; i < count; ++i) {
        if (names[i]->d_name[0] != '.' && copies > kept) {
            char path[4096];
            snprintf(path, sizeof path, "%s/%s", folder, names[i]->d_name);
            unlink(path);
            --copies;
        }
        free(names[i]);
    }
    free(names);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || !parse_slots(argv[2])) {
        return 2;
    }
    if (argc >= 4 && strcmp(argv[1], "show") == 0) {
        for (int i = 3; i < argc; ++i) {
            if (!show(argv[i])) {
                return 1;
            }
        }
        return 0;
    }
    if (argc == 7 && strcmp(argv[1], "set") == 0) {
        char lockPath[4096];
        snprintf(lockPath, sizeof lockPath, "%s.lock", argv[5]);
        int lock = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) {
            return 1;
        }
        size_t size = 0;
        unsigned char* data = read_all(argv[3], &size);
        if (data == NULL || size < (size_t)kSlots[3] + 4) {
            return 1;
        }
        char folder[4096];
        snprintf(folder, sizeof folder, "%s", argv[3]);
        char* slash = strrchr(folder, '/');
        if (slash == NULL) {
            strcpy(folder, ".");
        } else {
            *slash = '\0';
        }
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        char copy[4096];
        snprintf(copy, sizeof copy, "%s/%020lld%09ld.RSM", argv[5], (long long)now.tv_sec,
                 now.tv_nsec);
        if (!replace(argv[4], folder, data, size) || !replace(copy, argv[5], data, size) ||
            !keep_newest(argv[5], 21)) {
            return 1;
        }
        int32_t before = slot(data, 0);
        uint32_t value = (uint32_t)strtol(argv[6], NULL, 10);
        for (int i = 0; i < 4; ++i) {
            data[kSlots[0] + i] = (unsigned char)(value >> (8 * i));
        }
        if (!replace(argv[3], folder, data, size)) {
            return 1;
        }
        printf("%s\n", argv[3]);
        for (int i = 0; i < 4; ++i) {
            printf("%d\t%ld\t%ld\n", i, (long)(i == 0 ? before : slot(data, i)),
                   (long)slot(data, i));
        }
        free(data);
        close(lock);
        return 0;
    }
    return 2;
}
