// Movies whose streams lie apart in the file, as no interleaving muxer
// writes them: libavformat's own muxer fed packet by packet in the order
// the test chooses. Built into the movie layer's test program alone.
#pragma once

#include <string>

// Copies every packet of `from` unchanged into `to` (the container its
// extension names), each sound packet written among the picture packets
// stamped `soundBehind` seconds after it, and the sound of the last
// `soundBehind` seconds after the whole picture. False when a file fails.
bool WriteSoundBehindPicture(const std::string& from, const std::string& to, double soundBehind);
