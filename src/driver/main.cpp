// Entry point of dedez.
#include "driver/driver.h"

int main(int argc, char** argv) { return zelk::driverMain(argc, argv); }
