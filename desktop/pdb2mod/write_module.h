// pdb2mod's conversion step: writes the module held in the song database that
// the batch driver holds in file_buffer, under the name in its name field.
#pragma once

void write_module();
