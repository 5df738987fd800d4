#ifndef NORV_COLOURMAPTABLES_H
#define NORV_COLOURMAPTABLES_H

// The built-in colour maps that are published as tables of 256 colours:
// red, green and blue of each entry in turn.
namespace colourtables {

extern const unsigned char Viridis[768];
extern const unsigned char Magma[768];
extern const unsigned char Inferno[768];
extern const unsigned char Plasma[768];
extern const unsigned char Cividis[768];

} // namespace colourtables

#endif
