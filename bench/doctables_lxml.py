#!/usr/bin/python3
"""The yardstick of a document import into related tables, written with Python and lxml:
one table per element name, each row with its id, its parent's id and position, its text and
its attributes, added with executemany. Usage: doctables_lxml.py DOC DB"""
import sqlite3
import sys

from lxml import etree


def main(doc, db):
    tables = {}
    rows = {}
    counter = [0]

    def walk(element, parent, position):
        counter[0] += 1
        me = counter[0]
        name = etree.QName(element).localname.replace("-", "_")
        columns = tables.setdefault(name, {})
        row = {"id__": me, "parent__": parent, "pos__": position, "text__": element.text}
        for key, value in element.attrib.items():
            column = etree.QName(key).localname.replace("-", "_")
            columns[column] = True
            row[column] = value
        rows.setdefault(name, []).append(row)
        for index, child in enumerate(element, 1):
            if isinstance(child.tag, str):
                walk(child, me, index)

    tree = etree.parse(doc, etree.XMLParser(resolve_entities=True, no_network=True, huge_tree=False))
    walk(tree.getroot(), None, 1)
    con = sqlite3.connect(db)
    for name, columns in tables.items():
        names = ["id__", "parent__", "pos__", "text__"] + list(columns)
        con.execute('CREATE TABLE "%s" (%s)' % (name, ", ".join('"%s"' % n for n in names)))
        con.executemany('INSERT INTO "%s" VALUES (%s)' % (name, ", ".join("?" * len(names))),
                        ([row.get(n) for n in names] for row in rows[name]))
    con.commit()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
