// mod2pdb's conversion step: writes the song database of the module that the
// batch driver holds in file_buffer, named after current_name with the
// extension "PDB".
#pragma once

void write_song_database();
