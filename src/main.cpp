/*
 * Names the main thread "main", then hands the arguments to nuvek::run.
 */
#include <pthread.h>

#include "app.h"

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  nuvek::run(argc, argv);
}
