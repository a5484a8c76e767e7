/*
 * Passes the process arguments to Project1Main and returns its result as exit code.
 */
#include "Project1.h"

int main(int argc, char** argv) {
    return app::Project1Main(argc, argv);
}
