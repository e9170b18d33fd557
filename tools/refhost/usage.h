#pragma once
// What refhost --help prints: the options and commands, each with a word on
// what it does. The README's section on the reference host says the rest.

namespace refhost {

constexpr char kUsage[] =
    "usage: refhost --dir D --module M [options] command...\n"
    "Loads module M (a plug-in, or a filter alone) from folder D and plays the session the commands give,\n"
    "one report line for each thing it sees.\n"
    "\n"
    "options:\n"
    "  --size WxH --max WxH --row-bytes N   the picture, its maximum and its row length\n"
    "  --frames N                           the clip's length\n"
    "  --report FILE                        the report lines also go to FILE\n"
    "  --capture FILE                       an error box's caption, style and text go to FILE\n"
    "  --fail FUNCTION[@K[-L]]              the module's calls of it fail (every one; the K-th and later;\n"
    "                                       the K-th to the L-th), one option a function: CreateEventA,\n"
    "                                       _beginthreadex, VirtualAlloc, WaitForMultipleObjects, WaitOnAddress,\n"
    "                                       malloc, calloc, realloc\n"
    "  --hide FUNCTION                      the module's GetProcAddress finds no such function\n"
    "  --track-handles                      follows the module's events and threads\n"
    "  --log-services                       a line for every service call\n"
    "  --timing                             each frame's time in its call\n"
    "  --progress                           a dot a frame on the error output\n"
    "  --reserved-cache                     images are overwritten once more were handed out than reserved\n"
    "  --lasting-images                     images never become unreadable\n"
    "  --fresh-images                       with both of the above, each image is written into pages new to the\n"
    "                                       host, as one that makes every image it hands out in new memory\n"
    "  --render-cost US                     a frame the host does not hold costs US microseconds to fetch\n"
    "  --reserve-limit N                    the host keeps at most N frames; reserve_frames above N answers 0\n"
    "  --vary-height                        frame f is max(1, H - f % 3) rows tall\n"
    "  --host-work US                       the host's own work before each frame\n"
    "  --script FILE                        more commands, one word each, from FILE\n"
    "  --upstream FILE                      a chain: FILE's filter renders the module's source\n"
    "  --always-fill                        every work image is filled, also a table's that fills its own\n"
    "  --help                               this text\n"
    "\n"
    "commands:\n"
    "  getft init exit update[=S] unload reload sleep=MS\n"
    "  proc=N play=A-B|all|reverse random=SEED:COUNT\n"
    "  play-realtime=A-B@FPS (a preview: the frame due now, those it is late for dropped; shown=K of N)\n"
    "  set=a:I:V set-in-service=a:I:V[:CALL] in-service=update:S,relay:K,init,exit,...[@CALL]\n"
    "  size=WxH max=WxH rowbytes=N (size may be taller than max) frames=N null-source=N relay=K\n"
    "  loaded=FILE,...\n"
    "  edit=SEED:FROM[-TO] edit-asked=SEED:FROM[-TO] noisy=1|0\n"
    "  threads handles priority copy-cost memory hold=MB (0 frees)\n"
    "  up:getft up:init up:exit up:update[=S] up:set=a:I:V (the upstream filter's, in a chain)\n"
    "\n"
    "It ends with fetches=N renders=M and violations=N; exit code 0 without violations, 1 with, 2 for a\n"
    "command line it cannot use, 3 for a module it cannot load.\n";

}  // namespace refhost
