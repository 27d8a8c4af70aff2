// The parts of a view: selected columns and tables, sort and grouping marks
// of the columns, numbered conditions, named expressions, and relations
// between pairs of tables with their joined column pairs.
//
// Every operation takes the lock handle first (unknown: 0x9011), returns 0 or
// -1 and writes a status through its last argument. Every operation that
// adds a part registers the view first (0x9013 when its data source is
// full). Several steps of one operation are separate file changes: a failure
// leaves the earlier ones in place. Removing an absent item from a list held
// in a key line fails with 0x9008; absent lists read as empty.
#ifndef SERVER_STORE_VIEW_PARTS_H_
#define SERVER_STORE_VIEW_PARTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/view_store.h"

// ---- Selected columns and tables -------------------------------------------

// Items "table.column"; a column without a table is ".column" both when it
// is added and when it is removed.
int AddSelectColumn(int32_t handle, const char* ds, const char* view,
                    const QualifiedName& column, Status* status);
int RemoveSelectColumn(int32_t handle, const char* ds, const char* view,
                       const QualifiedName& column, Status* status);
int AddSelectTable(int32_t handle, const char* ds, const char* view, const char* table,
                   Status* status);
// Deletes the marks of the table's columns and its "Select" section, then
// removes it from "@ Select Table List".
int RemoveSelectTable(int32_t handle, const char* ds, const char* view, const char* table,
                      Status* status);
// Replaces "@ Select Table List" with order (":a:b:"; "" removes the key).
int WriteSelectTableOrder(int32_t handle, const char* ds, const char* view,
                          const std::string& order, Status* status);

// ---- Column marks ----------------------------------------------------------

// The columns of the table that have marks written, in list order.
int ListColumnMarks(int32_t handle, const char* ds, const char* view, const char* table,
                    std::vector<std::string>* columns, Status* status);
// The column's marks; a column without a section reads as both marks 0.
int ReadColumnMarks(int32_t handle, const char* ds, const char* view, const char* table,
                    const char* column, SelectColumnRecord* record, Status* status);
// record null (or an empty name with both marks 0 or -1): DeleteColumnMarks.
// Otherwise lists the table and the column and writes both marks (0 or -1
// removes a mark; both so: the column keeps no section of its own).
int WriteColumnMarks(int32_t handle, const char* ds, const char* view, const char* table,
                     const SelectColumnRecord* record, Status* status);
// header null deletes the view (DeleteView); otherwise StoreViewHeader.
int WriteViewHeader(int32_t handle, const char* ds, const char* view,
                    const ViewHeader* header, const ColourList* colours, const char* sql,
                    Status* status);
// Removes the view with every part: select sections, relations, conditions,
// expressions, the view section, its place in "View List", and the data
// source itself once it has no view left.
int DeleteView(int32_t handle, const char* ds, const char* view, Status* status);
// Deletes the column's section and its place in "Column List"; the table's
// section goes with its last column.
int DeleteColumnMarks(int32_t handle, const char* ds, const char* view, const char* table,
                      const char* column, Status* status);

// ---- Conditions --------------------------------------------------------------

// The first ten condition numbers of "@ Condition List", in list order.
int ListConditions(int32_t handle, const char* ds, const char* view,
                   ConditionNumberList* list, Status* status);
// "Condition Code" and the token kinds are required (engine status when
// missing); the right-2 token is read only when "Operation Code" is not 0.
int ReadCondition(int32_t handle, const char* ds, const char* view, int16_t number,
                  ConditionRecord* record, Status* status);
// record null deletes the condition. Otherwise lists it and rewrites its
// section, entries in the order of the record.
int WriteCondition(int32_t handle, const char* ds, const char* view, int16_t number,
                   const ConditionRecord* record, Status* status);

// ---- Expressions -----------------------------------------------------------

int ListExpressions(int32_t handle, const char* ds, const char* view,
                    std::vector<std::string>* names, Status* status);
int ReadExpression(int32_t handle, const char* ds, const char* view, const char* name,
                   ExpressionRecord* record, Status* status);
// record null deletes the expression.
int WriteExpression(int32_t handle, const char* ds, const char* view, const char* name,
                    const ExpressionRecord* record, Status* status);

// ---- Relations -------------------------------------------------------------

// Every relation of "@ Relation List" with its colour and join; a relation
// without "Color" (or without a section) fails the read, a missing "Join"
// reads as 0.
int ReadRelations(int32_t handle, const char* ds, const char* view,
                  std::vector<RelationRecord>* relations, Status* status);
int ReadRelationObjects(int32_t handle, const char* ds, const char* view,
                        const QualifiedName& tables, std::vector<QualifiedName>* objects,
                        Status* status);
// colour and join of -1 remove their keys.
int WriteRelation(int32_t handle, const char* ds, const char* view,
                  const QualifiedName& tables, int32_t colour, int32_t join, Status* status);
int DeleteRelation(int32_t handle, const char* ds, const char* view,
                   const QualifiedName& tables, Status* status);
int AddRelationObject(int32_t handle, const char* ds, const char* view,
                      const QualifiedName& tables, const QualifiedName& columns,
                      Status* status);
int RemoveRelationObject(int32_t handle, const char* ds, const char* view,
                         const QualifiedName& tables, const QualifiedName& columns,
                         Status* status);

// ---- Tokens (shared with the transfer of whole views) ----------------------

// The token's text in the file; kind 1 has none (empty).
std::string TokenText(const TokenRecord& token);
// Fills the token's value area from its text in the file.
void ParseTokenText(int16_t kind, const std::string& text, TokenRecord* token);

#endif  // SERVER_STORE_VIEW_PARTS_H_
