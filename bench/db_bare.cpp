// db_bare FILE: the bare work of loading a database (see barework.h), once,
// for bench/mkdb_bench.sh to time as a process beside vorn's own start-up.
#include "bench/barework.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: db_bare FILE\n");
        return 2;
    }
    long records = BareWork(argv[1]);
    if (records < 0) {
        std::fprintf(stderr, "db_bare: %s does not load\n", argv[1]);
        return 1;
    }
    std::printf("%ld entries\n", records);
    return 0;
}
