// Entry point of dedez: hands the command line to the driver and returns
// the exit status of the mode it ran.
#include "driver/driver.h"

int main(int argc, char** argv) { return zelk::driverMain(argc, argv); }
