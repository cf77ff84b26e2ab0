// A view of a folder (FUSE) in which the files whose names hold a chosen word answer no look
// and no read until the test lets them: a drive that stops answering, in the kernel's own
// waits; or whose open fails as a failing drive's does. Every other file is the folder's own,
// read only.
//
//   sv_blockfs <folder> <mount point> <word> <stat|read|eio> <gate file>
//
// "stat" holds the look at such a file (and so its open and read); "read" answers the look
// and holds the open and the read. The waits end when the gate file exists. "eio" answers the
// look and fails the open with EIO until the gate file exists. The program stays in the
// foreground until the view is unmounted.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char* g_folder;
static const char* g_word;
static const char* g_gate;
static int g_holdStat;
static int g_failOpen;

static void sourceOf(const char* path, char* out)
{
    snprintf(out, PATH_MAX, "%s%s", g_folder, path);
}

static int held(const char* path)
{
    const char* name = strrchr(path, '/');
    return strstr(name != NULL ? name : path, g_word) != NULL;
}

static void waitForGate(void)
{
    struct timespec pause = {0, 20 * 1000 * 1000};
    while (access(g_gate, F_OK) != 0)
        nanosleep(&pause, NULL);
}

static int viewGetattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void)fi;
    if (g_holdStat && held(path)) waitForGate();
    char source[PATH_MAX];
    sourceOf(path, source);
    return lstat(source, st) == 0 ? 0 : -errno;
}

static int viewReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                       enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    char source[PATH_MAX];
    sourceOf(path, source);
    DIR* dir = opendir(source);
    if (dir == NULL) return -errno;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL)
        fill(buf, entry->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int viewOpen(const char* path, struct fuse_file_info* fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    if (g_failOpen && held(path) && access(g_gate, F_OK) != 0) return -EIO;
    if (!g_failOpen && held(path)) waitForGate();
    char source[PATH_MAX];
    sourceOf(path, source);
    const int fd = open(source, O_RDONLY);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int viewRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    if (!g_failOpen && held(path)) waitForGate();
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int viewRelease(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static void* viewInit(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    (void)conn;
    // Nothing is kept by the kernel: every look reaches the view.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static const struct fuse_operations kView = {
    .getattr = viewGetattr,
    .open = viewOpen,
    .read = viewRead,
    .release = viewRelease,
    .readdir = viewReaddir,
    .init = viewInit,
};

int main(int argc, char* argv[])
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s <folder> <mount point> <word> <stat|read|eio> <gate file>\n", argv[0]);
        return 2;
    }
    g_folder = argv[1];
    g_word = argv[3];
    g_holdStat = strcmp(argv[4], "stat") == 0;
    g_failOpen = strcmp(argv[4], "eio") == 0;
    g_gate = argv[5];
    static char foreground[] = "-f";
    static char optionsSwitch[] = "-o";
    static char options[] = "ro,fsname=sv_blockfs";
    char* fuseArgs[] = {argv[0], foreground, optionsSwitch, options, argv[2], NULL};
    return fuse_main(5, fuseArgs, &kView, NULL);
}
