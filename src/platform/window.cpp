/*
 * Picks the answer a message box gives when nobody can be asked, from its button set and default
 * button; kYesNo | kDefButton2 (0x104) answers kAnswerNo.
 */
#include "platform/window.h"

namespace tktsrv {

int default_answer(unsigned flags) {
    unsigned buttons = flags & 0xF;
    unsigned def = flags & 0xF00;
    switch (buttons) {
        case mb::kYesNoCancel:
            return def == mb::kDefButton2   ? mb::kAnswerNo
                   : def == mb::kDefButton3 ? mb::kAnswerCancel
                                            : mb::kAnswerYes;
        case mb::kYesNo:
            return def == mb::kDefButton2 ? mb::kAnswerNo : mb::kAnswerYes;
        default:
            return mb::kAnswerOk;
    }
}

}  // namespace tktsrv
