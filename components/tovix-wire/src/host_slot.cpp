/*
 * Holds the slot table as compile-time data, proves its rules while compiling, and answers lookups
 * by slot and by name from it. The static asserts run over SLOTS before a program can exist, and
 * the two lookups rely on what they prove: each row sits at its slot's numeric value, and no name
 * is empty or repeated. Both lookups scan the same rows, one matching the slot and the other the
 * trimmed name. The JSON descriptor is built from those rows too, once, on first use. So a slot's
 * text is changed in its row alone, and lookup and JSON form follow.
 */
#include "tovix/wire/host_slot.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovix/json/json.hpp"
#include "tovix/json/unicode.hpp"
#include "tovix/numeric/invariant.hpp"

namespace tovix::wire {

// clang-format off
constexpr std::array<SlotSpec, HOST_SLOT_COUNT> SLOTS{{
    {"bypass", "Bypass", 0.0f, HostSlot::Bypass, VisualControlKind::Knob, SlotGroup::Shell},
    {"input_gain_db", "Input gain", 0.5f, HostSlot::InputGainDb, VisualControlKind::Fader, SlotGroup::Shell},
    {"output_gain_db", "Output gain", 0.5f, HostSlot::OutputGainDb, VisualControlKind::Fader, SlotGroup::Shell},
    {"mix", "Mix", 1.0f, HostSlot::Mix, VisualControlKind::Fader, SlotGroup::Shell},
    {"width", "Width", 0.5f, HostSlot::Width, VisualControlKind::Fader, SlotGroup::Shell},
    {"macro_01", "Macro 1", 0.5f, HostSlot::Macro01, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_02", "Macro 2", 0.5f, HostSlot::Macro02, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_03", "Macro 3", 0.5f, HostSlot::Macro03, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_04", "Macro 4", 0.5f, HostSlot::Macro04, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_05", "Macro 5", 0.5f, HostSlot::Macro05, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_06", "Macro 6", 0.5f, HostSlot::Macro06, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_07", "Macro 7", 0.5f, HostSlot::Macro07, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_08", "Macro 8", 0.5f, HostSlot::Macro08, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_09", "Macro 9", 0.5f, HostSlot::Macro09, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_10", "Macro 10", 0.5f, HostSlot::Macro10, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_11", "Macro 11", 0.5f, HostSlot::Macro11, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_12", "Macro 12", 0.5f, HostSlot::Macro12, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_13", "Macro 13", 0.5f, HostSlot::Macro13, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_14", "Macro 14", 0.5f, HostSlot::Macro14, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_15", "Macro 15", 0.5f, HostSlot::Macro15, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_16", "Macro 16", 0.5f, HostSlot::Macro16, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_17", "Macro 17", 0.5f, HostSlot::Macro17, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_18", "Macro 18", 0.5f, HostSlot::Macro18, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_19", "Macro 19", 0.5f, HostSlot::Macro19, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_20", "Macro 20", 0.5f, HostSlot::Macro20, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_21", "Macro 21", 0.5f, HostSlot::Macro21, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_22", "Macro 22", 0.5f, HostSlot::Macro22, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_23", "Macro 23", 0.5f, HostSlot::Macro23, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_24", "Macro 24", 0.5f, HostSlot::Macro24, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_25", "Macro 25", 0.5f, HostSlot::Macro25, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_26", "Macro 26", 0.5f, HostSlot::Macro26, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_27", "Macro 27", 0.5f, HostSlot::Macro27, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_28", "Macro 28", 0.5f, HostSlot::Macro28, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_29", "Macro 29", 0.5f, HostSlot::Macro29, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_30", "Macro 30", 0.5f, HostSlot::Macro30, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_31", "Macro 31", 0.5f, HostSlot::Macro31, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_32", "Macro 32", 0.5f, HostSlot::Macro32, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_33", "Macro 33", 0.5f, HostSlot::Macro33, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_34", "Macro 34", 0.5f, HostSlot::Macro34, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_35", "Macro 35", 0.5f, HostSlot::Macro35, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_36", "Macro 36", 0.5f, HostSlot::Macro36, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_37", "Macro 37", 0.5f, HostSlot::Macro37, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_38", "Macro 38", 0.5f, HostSlot::Macro38, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_39", "Macro 39", 0.5f, HostSlot::Macro39, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_40", "Macro 40", 0.5f, HostSlot::Macro40, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_41", "Macro 41", 0.5f, HostSlot::Macro41, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_42", "Macro 42", 0.5f, HostSlot::Macro42, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_43", "Macro 43", 0.5f, HostSlot::Macro43, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_44", "Macro 44", 0.5f, HostSlot::Macro44, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_45", "Macro 45", 0.5f, HostSlot::Macro45, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_46", "Macro 46", 0.5f, HostSlot::Macro46, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_47", "Macro 47", 0.5f, HostSlot::Macro47, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_48", "Macro 48", 0.5f, HostSlot::Macro48, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_49", "Macro 49", 0.5f, HostSlot::Macro49, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_50", "Macro 50", 0.5f, HostSlot::Macro50, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_51", "Macro 51", 0.5f, HostSlot::Macro51, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_52", "Macro 52", 0.5f, HostSlot::Macro52, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_53", "Macro 53", 0.5f, HostSlot::Macro53, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_54", "Macro 54", 0.5f, HostSlot::Macro54, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_55", "Macro 55", 0.5f, HostSlot::Macro55, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_56", "Macro 56", 0.5f, HostSlot::Macro56, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_57", "Macro 57", 0.5f, HostSlot::Macro57, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_58", "Macro 58", 0.5f, HostSlot::Macro58, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_59", "Macro 59", 0.5f, HostSlot::Macro59, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_60", "Macro 60", 0.5f, HostSlot::Macro60, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_61", "Macro 61", 0.5f, HostSlot::Macro61, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_62", "Macro 62", 0.5f, HostSlot::Macro62, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_63", "Macro 63", 0.5f, HostSlot::Macro63, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_64", "Macro 64", 0.5f, HostSlot::Macro64, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_65", "Macro 65", 0.5f, HostSlot::Macro65, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_66", "Macro 66", 0.5f, HostSlot::Macro66, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_67", "Macro 67", 0.5f, HostSlot::Macro67, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_68", "Macro 68", 0.5f, HostSlot::Macro68, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_69", "Macro 69", 0.5f, HostSlot::Macro69, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_70", "Macro 70", 0.5f, HostSlot::Macro70, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_71", "Macro 71", 0.5f, HostSlot::Macro71, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_72", "Macro 72", 0.5f, HostSlot::Macro72, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_73", "Macro 73", 0.5f, HostSlot::Macro73, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_74", "Macro 74", 0.5f, HostSlot::Macro74, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_75", "Macro 75", 0.5f, HostSlot::Macro75, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_76", "Macro 76", 0.5f, HostSlot::Macro76, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_77", "Macro 77", 0.5f, HostSlot::Macro77, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_78", "Macro 78", 0.5f, HostSlot::Macro78, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_79", "Macro 79", 0.5f, HostSlot::Macro79, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_80", "Macro 80", 0.5f, HostSlot::Macro80, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_81", "Macro 81", 0.5f, HostSlot::Macro81, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_82", "Macro 82", 0.5f, HostSlot::Macro82, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_83", "Macro 83", 0.5f, HostSlot::Macro83, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_84", "Macro 84", 0.5f, HostSlot::Macro84, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_85", "Macro 85", 0.5f, HostSlot::Macro85, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_86", "Macro 86", 0.5f, HostSlot::Macro86, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_87", "Macro 87", 0.5f, HostSlot::Macro87, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_88", "Macro 88", 0.5f, HostSlot::Macro88, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_89", "Macro 89", 0.5f, HostSlot::Macro89, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_90", "Macro 90", 0.5f, HostSlot::Macro90, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_91", "Macro 91", 0.5f, HostSlot::Macro91, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_92", "Macro 92", 0.5f, HostSlot::Macro92, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_93", "Macro 93", 0.5f, HostSlot::Macro93, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_94", "Macro 94", 0.5f, HostSlot::Macro94, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_95", "Macro 95", 0.5f, HostSlot::Macro95, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_96", "Macro 96", 0.5f, HostSlot::Macro96, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_97", "Macro 97", 0.5f, HostSlot::Macro97, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_98", "Macro 98", 0.5f, HostSlot::Macro98, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_99", "Macro 99", 0.5f, HostSlot::Macro99, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_100", "Macro 100", 0.5f, HostSlot::Macro100, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_101", "Macro 101", 0.5f, HostSlot::Macro101, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_102", "Macro 102", 0.5f, HostSlot::Macro102, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_103", "Macro 103", 0.5f, HostSlot::Macro103, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_104", "Macro 104", 0.5f, HostSlot::Macro104, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_105", "Macro 105", 0.5f, HostSlot::Macro105, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_106", "Macro 106", 0.5f, HostSlot::Macro106, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_107", "Macro 107", 0.5f, HostSlot::Macro107, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_108", "Macro 108", 0.5f, HostSlot::Macro108, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_109", "Macro 109", 0.5f, HostSlot::Macro109, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_110", "Macro 110", 0.5f, HostSlot::Macro110, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_111", "Macro 111", 0.5f, HostSlot::Macro111, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_112", "Macro 112", 0.5f, HostSlot::Macro112, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_113", "Macro 113", 0.5f, HostSlot::Macro113, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_114", "Macro 114", 0.5f, HostSlot::Macro114, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_115", "Macro 115", 0.5f, HostSlot::Macro115, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_116", "Macro 116", 0.5f, HostSlot::Macro116, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_117", "Macro 117", 0.5f, HostSlot::Macro117, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_118", "Macro 118", 0.5f, HostSlot::Macro118, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_119", "Macro 119", 0.5f, HostSlot::Macro119, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_120", "Macro 120", 0.5f, HostSlot::Macro120, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_121", "Macro 121", 0.5f, HostSlot::Macro121, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_122", "Macro 122", 0.5f, HostSlot::Macro122, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_123", "Macro 123", 0.5f, HostSlot::Macro123, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_124", "Macro 124", 0.5f, HostSlot::Macro124, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_125", "Macro 125", 0.5f, HostSlot::Macro125, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_126", "Macro 126", 0.5f, HostSlot::Macro126, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_127", "Macro 127", 0.5f, HostSlot::Macro127, VisualControlKind::Knob, SlotGroup::Macro},
    {"macro_128", "Macro 128", 0.5f, HostSlot::Macro128, VisualControlKind::Knob, SlotGroup::Macro},
    {"toggle_01", "Toggle 1", 0.0f, HostSlot::Toggle01, VisualControlKind::Toggle, SlotGroup::Toggle},
    {"toggle_02", "Toggle 2", 0.0f, HostSlot::Toggle02, VisualControlKind::Toggle, SlotGroup::Toggle},
    {"toggle_03", "Toggle 3", 0.0f, HostSlot::Toggle03, VisualControlKind::Toggle, SlotGroup::Toggle},
    {"toggle_04", "Toggle 4", 0.0f, HostSlot::Toggle04, VisualControlKind::Toggle, SlotGroup::Toggle},
    {"toggle_05", "Toggle 5", 0.0f, HostSlot::Toggle05, VisualControlKind::Toggle, SlotGroup::Toggle},
    {"toggle_06", "Toggle 6", 0.0f, HostSlot::Toggle06, VisualControlKind::Toggle, SlotGroup::Toggle},
    {"toggle_07", "Toggle 7", 0.0f, HostSlot::Toggle07, VisualControlKind::Toggle, SlotGroup::Toggle},
    {"toggle_08", "Toggle 8", 0.0f, HostSlot::Toggle08, VisualControlKind::Toggle, SlotGroup::Toggle},
    {"selector_01", "Selector 1", 0.0f, HostSlot::Selector01, VisualControlKind::Selector, SlotGroup::Selector},
    {"selector_02", "Selector 2", 0.0f, HostSlot::Selector02, VisualControlKind::Selector, SlotGroup::Selector},
    {"selector_03", "Selector 3", 0.0f, HostSlot::Selector03, VisualControlKind::Selector, SlotGroup::Selector},
    {"selector_04", "Selector 4", 0.0f, HostSlot::Selector04, VisualControlKind::Selector, SlotGroup::Selector},
    {"selector_05", "Selector 5", 0.0f, HostSlot::Selector05, VisualControlKind::Selector, SlotGroup::Selector},
    {"selector_06", "Selector 6", 0.0f, HostSlot::Selector06, VisualControlKind::Selector, SlotGroup::Selector},
    {"selector_07", "Selector 7", 0.0f, HostSlot::Selector07, VisualControlKind::Selector, SlotGroup::Selector},
    {"selector_08", "Selector 8", 0.0f, HostSlot::Selector08, VisualControlKind::Selector, SlotGroup::Selector},
    {"depth_01", "Depth 1", 0.5f, HostSlot::Depth01, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_02", "Depth 2", 0.5f, HostSlot::Depth02, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_03", "Depth 3", 0.5f, HostSlot::Depth03, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_04", "Depth 4", 0.5f, HostSlot::Depth04, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_05", "Depth 5", 0.5f, HostSlot::Depth05, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_06", "Depth 6", 0.5f, HostSlot::Depth06, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_07", "Depth 7", 0.5f, HostSlot::Depth07, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_08", "Depth 8", 0.5f, HostSlot::Depth08, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_09", "Depth 9", 0.5f, HostSlot::Depth09, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_10", "Depth 10", 0.5f, HostSlot::Depth10, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_11", "Depth 11", 0.5f, HostSlot::Depth11, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_12", "Depth 12", 0.5f, HostSlot::Depth12, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_13", "Depth 13", 0.5f, HostSlot::Depth13, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_14", "Depth 14", 0.5f, HostSlot::Depth14, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_15", "Depth 15", 0.5f, HostSlot::Depth15, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_16", "Depth 16", 0.5f, HostSlot::Depth16, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_17", "Depth 17", 0.5f, HostSlot::Depth17, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_18", "Depth 18", 0.5f, HostSlot::Depth18, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_19", "Depth 19", 0.5f, HostSlot::Depth19, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_20", "Depth 20", 0.5f, HostSlot::Depth20, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_21", "Depth 21", 0.5f, HostSlot::Depth21, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_22", "Depth 22", 0.5f, HostSlot::Depth22, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_23", "Depth 23", 0.5f, HostSlot::Depth23, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_24", "Depth 24", 0.5f, HostSlot::Depth24, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_25", "Depth 25", 0.5f, HostSlot::Depth25, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_26", "Depth 26", 0.5f, HostSlot::Depth26, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_27", "Depth 27", 0.5f, HostSlot::Depth27, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_28", "Depth 28", 0.5f, HostSlot::Depth28, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_29", "Depth 29", 0.5f, HostSlot::Depth29, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_30", "Depth 30", 0.5f, HostSlot::Depth30, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_31", "Depth 31", 0.5f, HostSlot::Depth31, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_32", "Depth 32", 0.5f, HostSlot::Depth32, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_33", "Depth 33", 0.5f, HostSlot::Depth33, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_34", "Depth 34", 0.5f, HostSlot::Depth34, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_35", "Depth 35", 0.5f, HostSlot::Depth35, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_36", "Depth 36", 0.5f, HostSlot::Depth36, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_37", "Depth 37", 0.5f, HostSlot::Depth37, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_38", "Depth 38", 0.5f, HostSlot::Depth38, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_39", "Depth 39", 0.5f, HostSlot::Depth39, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_40", "Depth 40", 0.5f, HostSlot::Depth40, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_41", "Depth 41", 0.5f, HostSlot::Depth41, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_42", "Depth 42", 0.5f, HostSlot::Depth42, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_43", "Depth 43", 0.5f, HostSlot::Depth43, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_44", "Depth 44", 0.5f, HostSlot::Depth44, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_45", "Depth 45", 0.5f, HostSlot::Depth45, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_46", "Depth 46", 0.5f, HostSlot::Depth46, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_47", "Depth 47", 0.5f, HostSlot::Depth47, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_48", "Depth 48", 0.5f, HostSlot::Depth48, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_49", "Depth 49", 0.5f, HostSlot::Depth49, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_50", "Depth 50", 0.5f, HostSlot::Depth50, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_51", "Depth 51", 0.5f, HostSlot::Depth51, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_52", "Depth 52", 0.5f, HostSlot::Depth52, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_53", "Depth 53", 0.5f, HostSlot::Depth53, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_54", "Depth 54", 0.5f, HostSlot::Depth54, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_55", "Depth 55", 0.5f, HostSlot::Depth55, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_56", "Depth 56", 0.5f, HostSlot::Depth56, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_57", "Depth 57", 0.5f, HostSlot::Depth57, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_58", "Depth 58", 0.5f, HostSlot::Depth58, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_59", "Depth 59", 0.5f, HostSlot::Depth59, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_60", "Depth 60", 0.5f, HostSlot::Depth60, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_61", "Depth 61", 0.5f, HostSlot::Depth61, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_62", "Depth 62", 0.5f, HostSlot::Depth62, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_63", "Depth 63", 0.5f, HostSlot::Depth63, VisualControlKind::Knob, SlotGroup::Depth},
    {"depth_64", "Depth 64", 0.5f, HostSlot::Depth64, VisualControlKind::Knob, SlotGroup::Depth},
}};
// clang-format on

namespace {

// The table is checked when it is compiled: rows in HostSlot order, names unique and free of
// the wire separator "__t", defaults inside 0..1.
consteval bool rows_in_slot_order() {
  // Position and value must agree because the header promises that a slot's number is its row's
  // index. By family the rows are 0 to 4 for the shell, 5 to 132 for macros, 133 to 140 for
  // toggles, 141 to 148 for selectors and 149 to 212 for depths. Macro01, for example, has the
  // value 5 and stands after the five shell rows.
  for (std::size_t i = 0; i < SLOTS.size(); ++i) {
    // This also catches a table with too few rows. The array has a fixed size, so a missing row at
    // the end is filled with zeros, and its slot reads as Bypass, value 0. With the last row gone,
    // index 212 would hold slot 0, and 0 != 212 fails the build. A surplus row is refused by the
    // compiler itself, as too many initialisers.
    if (static_cast<std::size_t>(SLOTS[i].slot) != i) return false;
  }
  // True means that the first HOST_SLOT_COUNT values each have their row. The count itself is a
  // separate constant that this loop takes as given, so a new enumerator needs three edits
  // together: the enum entry, its row at the same position, and a larger HOST_SLOT_COUNT. The
  // underlying std::uint8_t leaves room for at most 256 slots.
  return true;
}

// Guards the names as keys. Lookup by text returns the first row that matches, so if two rows
// shared a name, the later slot could never be reached by it, and writing that slot out and
// reading it back would yield the earlier one.
consteval bool names_unique_and_plain() {
  for (std::size_t i = 0; i < SLOTS.size(); ++i) {
    // An empty name would match a text made only of blanks, which trims down to nothing. The
    // separator is banned because a slot wire is the name, "__t" and a number: with it kept out of
    // names, "macro_01__t0" holds exactly one separator, and a bare slot name can't be taken for a
    // wire with a target. Single underscores are fine, so "toggle_01" passes.
    if (SLOTS[i].name.empty() || SLOTS[i].name.find("__t") != std::string_view::npos) return false;
    // Starting at i + 1 compares each pair once and never a row with itself, which would always
    // count as a duplicate. For 213 rows that makes 213 * 212 / 2 = 22578 comparisons, all made by
    // the compiler and none at run time.
    for (std::size_t j = i + 1; j < SLOTS.size(); ++j) {
      // The comparison is exact and respects case, like the one in host_slot_from_wire, so two
      // names that differ only in case would pass here and also stay distinct in the lookup.
      if (SLOTS[i].name == SLOTS[j].name) return false;
    }
  }
  return true;
}

// Keeps default_value on the normalised host scale. Both ends are allowed and used: bypass starts
// at 0.0, mix at 1.0, and the macros and depths in the middle at 0.5. A default given in a slot's
// own unit, such as decibels, has to be converted to this scale before it goes into the row.
consteval bool defaults_normalised() {
  for (const SlotSpec& row : SLOTS) {
    // The test is written as "not inside the range" rather than "below 0 or above 1" so that a NaN
    // is refused as well. Both comparisons with a NaN are false, so the negated form reports it,
    // while the other form would let it through.
    if (!(row.default_value >= 0.0f && row.default_value <= 1.0f)) return false;
  }
  return true;
}

// This comes first for a reader of build errors: a row that is missing or swapped shows up here by
// its position. Inserting an enumerator in the middle shifts the value of each slot after it, so
// the matching row has to be inserted at the same place. Names don't shift with it, which makes
// them the form to store.
static_assert(rows_in_slot_order(), "SLOTS rows must follow HostSlot order");
// Fails the build, not a lookup, when a name is empty, repeated or contains the separator. The
// message mentions the last two, but an empty name trips the same assert.
static_assert(names_unique_and_plain(), "SLOTS names must be unique and hold no \"__t\"");
// A failure here says that some row is out of range but not which one, since the check gives back
// a single bool for the whole table.
static_assert(defaults_normalised(), "SLOTS defaults must lie in 0..1");

}  // namespace

// Gives back a reference into SLOTS itself. The table has static storage and is never written, so
// callers may keep the reference or the string views in the row for the life of the program.
const SlotSpec& slot_spec(HostSlot slot) noexcept {
  // Searching, rather than indexing with the numeric value, means that a value beyond the table
  // runs off the end of the loop instead of reading past the array. The cost grows with the
  // position: Mix, value 3, is found at the fourth row, and Depth64, value 212, only after all 213
  // have been looked at.
  for (const SlotSpec& row : SLOTS) {
    if (row.slot == slot) return row;
  }
  // Reached only by a HostSlot made from a number outside the enumerators, for instance a cast
  // from 213 to 255, which the 8-bit underlying type can hold. There is no row to refer to, and
  // the call must not come back, because control would then run off the end of a function that has
  // to return a reference.
  numeric::broken_invariant("every HostSlot has a SLOTS row");
}

// The reverse of slot_spec for text from outside, where an unknown name is an ordinary result and
// not a broken invariant. The slot is returned by value, so the result doesn't depend on the
// lifetime of the text.
std::optional<HostSlot> host_slot_from_wire(std::string_view text) noexcept {
  // Only the ends are trimmed, and blanks inside the text still prevent a match. " macro_01 "
  // becomes "macro_01" and gives Macro01, while "macro 01" gives nothing. The JSON form doesn't go
  // through this function and does no trimming, so a padded name that is accepted here is refused
  // there.
  const std::string_view name = json::trim_white_space(text);
  for (const SlotSpec& row : SLOTS) {
    // Comparing lengths first drops most rows without looking at their characters. Numbers in
    // names are matched as text, not as values: "macro_1" has 7 characters and fails against
    // "macro_01" with 8, and "macro_001" has the length of "macro_100" but different digits, so
    // neither finds a slot.
    if (row.name.size() == name.size() && row.name == name) return row.slot;
  }
  // Also the result for empty or all-blank text, since the compile-time check rules out a row with
  // an empty name.
  return std::nullopt;
}

}  // namespace tovix::wire

namespace tovix::json {

namespace {
// Handed to the descriptor as the documentation of the whole type, so an edit here changes
// published text and not just a source note. Adjacent literals are joined with nothing between
// them, which is why the first piece ends in a space.
constexpr std::string_view HOST_SLOT_DESCRIPTION =
    "A host automation parameter slot (macro / bypass / mix / \u2026). Serialises as a snake_case "
    "string; the `SLOTS` table below is the source of truth.";
// Belongs to the single slot Width. It speaks of values above 1, so its figures are not on the
// 0..1 scale of the row's default_value.
constexpr std::string_view WIDTH_DESCRIPTION =
    "Effect output-stage stereo width (1.0 = neutral, 0 = mono, >1 = wider).";
}  // namespace

// The hook through which the JSON layer learns how to write, read and describe a HostSlot. It adds
// no names of its own: each comes from SLOTS, so a renamed row changes the JSON form too, and JSON
// text saved with the old name no longer reads.
const Descriptor<wire::HostSlot>& Describe<wire::HostSlot>::get() {
  // A function-local static is built on the first call, and the language makes other threads wait
  // until that is done, so concurrent first calls get one finished object. Later calls skip the
  // lambda. SLOTS is a compile-time constant and therefore ready even if this first call happens
  // while other globals are still being initialised.
  static const Enum<wire::HostSlot> descriptor = [] {
    std::vector<EnumName<wire::HostSlot>> names;
    names.reserve(wire::SLOTS.size());
    // Walking the table in order puts the names in HostSlot order, from "bypass" to "depth_64",
    // with one entry per row.
    for (const wire::SlotSpec& row : wire::SLOTS) {
      // Picks the row by slot and not by its text, so the description stays with Width even if the
      // row's name changes.
      const bool documented = row.slot == wire::HostSlot::Width;
      // An empty view stands for "no description" and goes to 212 of the 213 entries. Giving
      // another slot a text of its own means extending this choice, and its schema form would then
      // be set apart as the one for "width" is. The name and the description are views of static
      // text, so they stay valid after the loop and the vector are gone.
      names.push_back({row.slot, row.name, documented ? WIDTH_DESCRIPTION : std::string_view{}});
    }
    // The vector is moved because it isn't used again. The lambda returns by value, so the static
    // holds an object of its own and nothing in it refers to the temporary on which doc is called.
    // The explicit std::string is needed because a string_view doesn't convert to one implicitly.
    return Enum<wire::HostSlot>("HostSlot", std::move(names))
        .doc(std::string(HOST_SLOT_DESCRIPTION));
  }();
  // Callers get the one shared object through its base type, and it lives until the program ends
  // its statics, so they may hold the reference without copying.
  return descriptor;
}

}  // namespace tovix::json
