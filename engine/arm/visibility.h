// Included first in every engine file of the ARM image: every symbol is
// local to the image, so calls and constant tables are reached relative to
// the program counter rather than through a global offset table.
#pragma GCC visibility push(hidden)
