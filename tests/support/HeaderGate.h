#pragma once
// Linked into one test program, it takes the place of libjpeg's
// jpeg_read_header there: while the gate is armed, every read of a header of
// the armed picture size waits until the test opens the gate. Every decoder
// reads the header first, on the thread that decodes, so the test decides
// which files may run before it lets the others go, however fast or loaded
// the machine is.
namespace header_gate {

void Arm(unsigned width, unsigned height);
void Open();
// How many reads have waited at the gate since it was armed.
int Held();

}  // namespace header_gate
