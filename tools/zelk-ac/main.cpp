// zelk-ac: shows what the access-control library makes of a configuration
// and why it allows or denies a call. Every answer comes from the
// library's own loading, merging, matching and deciding.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "exit_status.h"
#include "lint.h"
#include "rules.h"
#include "show.h"

namespace {

using zelk::tool::kExitUsage;

constexpr char kExitStatuses[] =
    "Exit status: 0 done (check: allowed; lint: no errors), 1 check: denied,\n"
    "2 bad arguments, 3 lint: errors found, 4 could not do the job.\n";

constexpr char kRootHelp[] =
    "Treat DIR as the file-system root of the three levels (DIR/usr/share/qel/zelk, "
    "DIR/etc/qel/zelk, DIR/var/lib/qel/zelk); default: the real roots";

void AddCommon(CLI::App& command, std::string& root_dir, bool& json) {
    command.add_option("--root", root_dir, kRootHelp)->type_name("DIR");
    command.add_flag("--json", json, "Print JSON instead of text");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"zelk-ac: check access-control configuration for D-Bus method calls and see "
                 "what the library decides.",
                 "zelk-ac"};
    app.require_subcommand(1);
    app.footer(std::string("Run 'zelk-ac COMMAND --help' for the options of a command.\n") +
               kExitStatuses);

    std::string root_dir;
    bool json = false;

    CLI::App* lint = app.add_subcommand(
        "lint", "Check every configuration file of the three levels and report, per file, what is "
                "wrong with it");
    AddCommon(*lint, root_dir, json);
    lint->footer(std::string("Example:\n  zelk-ac lint --root examples/desktop\n") + kExitStatuses);

    zelk::tool::ShowOptions show_options;
    std::vector<std::string> show_args;
    CLI::App* show = app.add_subcommand(
        "show", "Show the effective (merged) records with the files and levels they came from");
    AddCommon(*show, root_dir, json);
    show->add_option("--bus", show_options.bus,
                     "Only the records that take part in this bus's rules")
        ->type_name("BUS");
    show->add_option("what", show_args, "[entity|mode|policy] [NAME]")->expected(0, 2);
    show->footer(std::string("Examples:\n  zelk-ac show --root examples/desktop\n"
                             "  zelk-ac show --root examples/desktop policy notes-reader\n") +
                 kExitStatuses);

    std::string bus;
    CLI::App* rules = app.add_subcommand(
        "rules", "List the rules of a bus with the match-rule texts the broker receives");
    AddCommon(*rules, root_dir, json);
    rules->add_option("--bus", bus, "The bus the broker serves, as entities name it in dbus_type")
        ->type_name("BUS")
        ->required();
    rules->footer(std::string("Example:\n  zelk-ac rules --root examples/desktop --bus session\n") +
                  kExitStatuses);

    try {
        app.parse(argc, argv);
        if (show->parsed()) {
            if (!show_args.empty() && (show_args[0] == "entity" || show_args[0] == "mode" ||
                                       show_args[0] == "policy")) {
                show_options.type = show_args[0];
                if (show_args.size() == 2) show_options.name = show_args[1];
            } else if (show_args.size() == 1) {
                show_options.name = show_args[0];
            } else if (show_args.size() == 2) {
                throw CLI::ValidationError("what", "the first word must be entity, mode or policy, "
                                                   "not '" + show_args[0] + "'");
            }
        }
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kExitUsage;
    }

    if (lint->parsed()) return zelk::tool::RunLint(root_dir, json, std::cout, std::cerr);
    if (rules->parsed()) return zelk::tool::RunRules(root_dir, bus, json, std::cout, std::cerr);
    if (show->parsed()) {
        show_options.root_dir = root_dir;
        show_options.json = json;
        return zelk::tool::RunShow(show_options, std::cout, std::cerr);
    }
    return kExitUsage;
}
