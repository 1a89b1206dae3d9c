# SPDX-License-Identifier: LGPL-2.1-or-later
zelk_add_fuzzer(pattern_convert_fuzzer SOURCES pattern_convert_fuzzer.cpp)
zelk_add_fuzzer(pattern_match_fuzzer SOURCES pattern_match_fuzzer.cpp)
