// Fixed texts of the view definition file (Shift-JIS at run time).
#ifndef SERVER_STORE_VIEW_TEXTS_H_
#define SERVER_STORE_VIEW_TEXTS_H_

// The word that, followed by its number in decimal, names a condition in
// "@ Condition List" and in the condition's section name.
extern const char kTxtConditionWord[];

#endif  // SERVER_STORE_VIEW_TEXTS_H_
