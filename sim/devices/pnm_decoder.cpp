// The PNM decoder of stb_image, built here alone: the scanner reads PGM
// files through it and takes no other picture formats.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNM
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>
