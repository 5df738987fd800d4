#include "app/startup.h"

// Passes the arguments to runNorv and returns its result as the exit status.
int main(int argc, char *argv[])
{
    return runNorv(argc, argv);
}
