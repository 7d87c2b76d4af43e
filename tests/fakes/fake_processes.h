// A process table held in memory; records what the core asked of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace tktsrv::testing {

class FakeProcesses : public Processes {
public:
    // on_list runs before the table is copied out, so a test can add or remove processes between
    // the request and the answer.
    std::vector<Process> list() override {
        calls.push_back("list");
        if (on_list)
            on_list();
        return table;
    }

    std::vector<StepFailure> terminate(std::uint32_t id) override {
        calls.push_back("terminate " + std::to_string(id));
        auto failing = terminate_failures.find(id);
        // With scripted failures for this id the process is left in the table only if one of them
        // is at the kTerminate step; failures at other steps still remove it, and the scripted
        // list is returned as given.
        if (failing != terminate_failures.end()) {
            bool survives = false;
            for (const auto& f : failing->second) survives |= f.step == Step::kTerminate;
            if (!survives)
                remove(id);
            return failing->second;
        }
        remove(id);
        return {};
    }

    // The call is recorded as "start" plus the program and each argument, space-separated.
    Started start(const std::string& program, const std::vector<std::string>& args) override {
        std::string call = "start " + program;
        for (const auto& a : args) call += " " + a;
        calls.push_back(call);
        // Unscripted starts get id next_id; a scripted result with task_id 0 counts as a failed
        // start, consuming no id and adding nothing to the table.
        Started result{next_id, 0};
        if (!start_results.empty()) {
            result = start_results.front();
            start_results.pop_front();
        }
        if (result.task_id == 0)
            return result;
        // next_id advances on every successful start, scripted or not, so scripted ids and later
        // add() ids can differ from what a plain sequence would give.
        ++next_id;
        // A program that crashes at once is gone before anyone looks.
        if (started_programs_run)
            table.push_back({result.task_id, program, 7});
        return result;
    }

    std::uint32_t self_id() override { return self; }

    // Adds a running process and returns its id.
    std::uint32_t add(const std::string& module_path) {
        // Shares next_id with start(), so ids from both are issued from one counter starting at
        // 100.
        table.push_back({next_id, module_path, 7});
        return next_id++;
    }
    void remove(std::uint32_t id) {
        std::erase_if(table, [id](const Process& p) { return p.id == id; });
    }
    // Returns the recorded calls that begin with prefix, in the order they were made.
    std::vector<std::string> calls_like(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        }
        return out;
    }

    std::vector<Process> table;
    std::vector<std::string> calls;
    std::deque<Started> start_results;  // scripted; a started program runs otherwise
    bool started_programs_run = true;
    std::map<std::uint32_t, std::vector<StepFailure>> terminate_failures;
    std::function<void()> on_list;
    std::uint32_t next_id = 100;
    std::uint32_t self = 1;
};

}  // namespace tktsrv::testing
