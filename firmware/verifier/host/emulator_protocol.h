/* emulator_protocol.h: how a host talks to halyx-board-emulator over its Unix stream socket, in
 * place of the USB feature reports a real board answers.
 *
 * Every request is HV_EMU_FRAME_SIZE (66) bytes: one operation byte, then one 65-byte feature
 * report (report id, then the 64-byte payload).
 *   HV_EMU_OP_SET_FEATURE: the report is a request for the board (report id 1); the board
 *     handles it and keeps its answer.
 *   HV_EMU_OP_GET_FEATURE: reads the kept answer; only the report id (byte 0) of the report sent
 *     counts, the rest is ignored.
 * Every request gets a 66-byte answer: a result byte (HV_EMU_DONE, or HV_EMU_REFUSED for an
 * unknown operation or a report id other than 1), then a 65-byte report: for a get, report id 1
 * followed by the board's answer payload; otherwise zeros. An answer is handed out once: a second
 * get without a new set reads zeros, as the board clears its answer buffer once it was read.
 * A connection may carry any number of requests; the emulator serves one connection at a time. */
#ifndef HV_EMULATOR_PROTOCOL_H
#define HV_EMULATOR_PROTOCOL_H

#define HV_EMU_REPORT_SIZE 65
#define HV_EMU_FRAME_SIZE 66
#define HV_EMU_REPORT_ID 1

enum { HV_EMU_OP_SET_FEATURE = 1, HV_EMU_OP_GET_FEATURE = 2 };
enum { HV_EMU_DONE = 0, HV_EMU_REFUSED = 1 };

#endif
