#include "lib/startup.h"

int main() { return tovenmark::run_application(); }
