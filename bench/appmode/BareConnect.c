/* The least a second start can do: connect to the running application's socket, send one request
   line, read the reply line. A plain C program, linked as programs usually are: the floor under
   any start that hands a request over.
     BareConnect SOCKET REQUEST-LINE */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (strlen(argv[1]) >= sizeof address.sun_path)
        return 2;
    strcpy(address.sun_path, argv[1]);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        return 1;
    char line[4096];
    int n = snprintf(line, sizeof line, "%s\n", argv[2]);
    if (n <= 0 || (size_t)n >= sizeof line || write(fd, line, (size_t)n) != n)
        return 1;
    char reply[4096];
    ssize_t got = 0, r;
    while (got < (ssize_t)sizeof reply - 1 && (r = read(fd, reply + got, sizeof reply - 1 - (size_t)got)) > 0) {
        got += r;
        if (memchr(reply, '\n', (size_t)got))
            break;
    }
    close(fd);
    reply[got > 0 ? got : 0] = '\0';
    return strstr(reply, "\"ok\"") ? 0 : 1;
}
