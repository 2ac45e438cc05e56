// peek.h - a tool's own header, which it may include.
#ifndef PEEK_H
#define PEEK_H
#endif  // PEEK_H
