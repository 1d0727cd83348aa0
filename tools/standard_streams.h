// The three standard descriptors, made safe to rely on before anything else
// is opened.
#pragma once

namespace orvane::tools {

// A descriptor 0, 1 or 2 that the caller left closed would be the next one
// open() hands out, so an image file could become stdout and take the
// progress text or a verb's data. Each closed one is opened on /dev/null
// instead. False when /dev/null cannot be opened.
bool ReopenClosedStandardStreams();

}  // namespace orvane::tools
