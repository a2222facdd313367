// Reads a file into a buffer of fixed capacity, as docs/base-helpers.md shows.
#include <KMRBase/KMRFileHelper.h>

#include <cstdio>

int main(int argc, char** argv)
{
    unsigned char buffer[512];
    unsigned int size = sizeof(buffer); // capacity in
    if (argc < 2 || !KMRFileHelper::ReadData(argv[1], buffer, size))
        return 1;
    std::printf("%u bytes\n", size); // file size out
    return 0;
}
