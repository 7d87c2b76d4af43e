// The single-instance facility as a test sets it: whether this start is the
// first, and whether a previous instance answers the activation.
#pragma once

#include "platform/instance.h"

namespace tktsrv::testing {

class FakeInstance : public SingleInstance {
public:
    bool first_instance() override { return first; }
    bool activate_previous() override {
        ++activations;
        return previous_answers;
    }

    bool first = true;
    bool previous_answers = true;
    int activations = 0;
};

}  // namespace tktsrv::testing
