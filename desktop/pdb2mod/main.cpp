// pdb2mod: turns every song database ("*.pdb") of the working directory back
// into the module it holds, named by the database's name field. Takes no
// arguments; its only outputs are the modules it creates and its error message.
#include "../batch_driver.h"
#include "../platform.h"
#include "write_module.h"

int main() {
  platform_exit(walk_directory("*.pdb", write_module));
}
