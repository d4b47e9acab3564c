// quodra-raw: the camera raw decoder process. The camera raw reader starts it for each file
// it reads or identifies and takes the picture back from it, so that a file that crashes
// LibRaw ends this process only. It serves one request: standard input, standard output and
// descriptor 3 as formats/raw/raw_protocol.h describes them.

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "formats/raw/raw_protocol.h"

int main(int argc, char**) {
  // A crash here is expected now and then, and is reported by the caller; a core dump of
  // it would only cost time and disk space in the middle of a batch.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  prctl(PR_SET_DUMPABLE, 0);
  if (argc > 1 || isatty(quodra::raw::kRequestFd)) {
    std::fprintf(stderr,
                 "quodra-raw decodes camera raw files for quodra-cli; it is not run by hand\n");
    return 2;
  }
  return quodra::raw::ServeDecoderRequest(quodra::raw::kRequestFd, quodra::raw::kReplyFd,
                                          quodra::raw::kDataFd);
}
