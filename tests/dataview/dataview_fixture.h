// A data view with a table client, a recording component in one fake
// patcher view and an attached listener.
#pragma once

#include <gtest/gtest.h>

#include "dataview_support.h"
#include "support/kernel_fixture.h"

class DataViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dv_ = jdataview_new();
        ASSERT_NE(dv_, nullptr);
        client_ = dvtest::client_new(&state_, full_client_);
        jdataview_setclient(dv_, &client_->ob);
    }
    void TearDown() override
    {
        for (object *v : views_)
            jdataview_patcherinvis(dv_, v);
        object_free(dv_);
        if (listener_)
            object_free(listener_);
        for (object *v : views_)
            object_free(v);
        object_free(client_);
    }

    // Shows the data view in a new fake view; its recorder.
    dvtest::Recorder *show()
    {
        views_.push_back(dvtest::fake_view());
        jdataview_patchervis(dv_, views_.back(), nullptr);
        return recorders_.at(recorders_.size() - 1);
    }
    // Records what the components forward from now on.
    void listen()
    {
        if (!listener_)
            listener_ = dvtest::listener_attach(dv_, &heard_);
    }
    void text(const char *col, long row, const std::string &t)
    {
        state_.text[{col, row}] = t;
    }
    void value(const char *col, long row, double v)
    {
        state_.value[{col, row}] = v;
    }
    void add(std::initializer_list<long> rows, t_jdv_section *s = nullptr)
    {
        for (long r : rows) {
            if (s)
                jdataview_addrowtosection(dv_, s, dvtest::R(r));
            else
                jdataview_addrow(dv_, dvtest::R(r));
        }
    }
    t_jdv_section *first() { return jdataview_getnthsection(dv_, 0); }

    bool full_client_ = false;
    dvtest::ClientState state_;
    dvtest::Client *client_ = nullptr;
    t_jdataview *dv_ = nullptr;
    dvtest::Recorders recorders_;
    std::vector<object *> views_;
    std::vector<std::string> heard_;
    dvtest::Listener *listener_ = nullptr;
    kivtest::PostRecorder posts_;
};
