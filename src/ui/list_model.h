// The table model behind the main list: rows are the list's entries, cells
// come from the view's text callback when they are drawn.
#pragma once

#include <QAbstractTableModel>

#include "ui/list_view.h"

namespace kestrix {

class ListViewModel : public QAbstractTableModel {
 public:
  explicit ListViewModel(ListViewDescriptor* descriptor, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Takes the descriptor's columns and the given number of rows.
  void reset(int item_count);
  // Drops all rows and columns.
  void clear();
  const ListViewDescriptor* descriptor() const { return descriptor_; }

 private:
  ListViewDescriptor* descriptor_;
  int rows_ = 0;
  int columns_ = 0;
};

// The model of a view (created by list_setup).
ListViewModel* list_model(ViewMode view);

}  // namespace kestrix
