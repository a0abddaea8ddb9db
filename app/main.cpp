// Entry point: the program for the practice, built from its environment, from start
// to the end of its last thread (application.h).
#include "app/application.h"

int main(int argc, char** argv) {
  orvalis::Application application(orvalis::parts_from_environment());
  return application.run(argc, argv);
}
