# SPDX-License-Identifier: LGPL-2.1-or-later
zelk_add_fuzzer(config_records_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_records_fuzzer.cpp)
