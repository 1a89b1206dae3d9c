# SPDX-License-Identifier: LGPL-2.1-or-later
zelk_add_fuzzer(cgroup_parse_fuzzer SOURCES cgroup_parse_fuzzer.cpp)
