// mod2pdb: turns every module ("*.mod") of the working directory into a song
// database. Takes no arguments; its only outputs are the databases it
// creates and its error message.
#include "../batch_driver.h"
#include "../platform.h"
#include "write_song_database.h"

int main() {
  platform_exit(walk_directory("*.mod", write_song_database));
}
